# Warnings for our own code: on, and errors. Applied per target through
# velkor_warnings(<target>) so that third-party headers keep their own rules.
set(VELKOR_WARNINGS
  -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wformat=2
  -Wdouble-promotion -Wundef -Wvla -Werror
  # -Wnull-dereference is left out: g++ 12 reports it inside libstdc++ at -O2
  # designated initializers that leave members to their defaults are intended
  -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 reports false -Wrestrict faults inside std::string at -O2 (GCC PR 105329)
  list(APPEND VELKOR_WARNINGS -Wformat-truncation=1 -Wno-restrict)
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # clang (the fuzz build) also flags vprintf-style forwarding of a format
  # argument, which g++ accepts under the same -Wformat=2
  list(APPEND VELKOR_WARNINGS -Wno-format-nonliteral)
endif()
set(VELKOR_CXX_WARNINGS -Wnon-virtual-dtor -Woverloaded-virtual -Wold-style-cast)
function(velkor_warnings target)
  target_compile_options(${target} PRIVATE ${VELKOR_WARNINGS}
    $<$<COMPILE_LANGUAGE:CXX>:${VELKOR_CXX_WARNINGS}>)
endfunction()
