# Warnings for our own code: on, and errors. Applied per target through
# velkor_warnings(<target>) so that third-party headers keep their own rules.
set(VELKOR_WARNINGS
  -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wformat=2 -Wformat-truncation=1
  -Wdouble-promotion -Wundef -Wvla -Werror
  # -Wnull-dereference is left out: g++ 12 reports it inside libstdc++ at -O2
  # g++ 12 reports false -Wrestrict faults inside std::string at -O2 (GCC PR 105329)
  -Wno-restrict
  # designated initializers that leave members to their defaults are intended
  -Wno-missing-field-initializers)
set(VELKOR_CXX_WARNINGS -Wnon-virtual-dtor -Woverloaded-virtual -Wold-style-cast)
function(velkor_warnings target)
  target_compile_options(${target} PRIVATE ${VELKOR_WARNINGS}
    $<$<COMPILE_LANGUAGE:CXX>:${VELKOR_CXX_WARNINGS}>)
endfunction()
