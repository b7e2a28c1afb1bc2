# Sanitizer builds, each in a build directory of its own:
#  -DVELKOR_SANITIZE=ON  every target with AddressSanitizer and UndefinedBehaviorSanitizer;
#                        UBSan faults abort (cmake/sanitize-test.sh runs the suite so)
#  -DVELKOR_TSAN=ON      every target with ThreadSanitizer (cannot be combined with ASan)
#  -DVELKOR_FUZZ=ON      (clang) compiles every object with ASan, UBSan and libFuzzer's
#                        coverage, so the fuzz targets in fuzz/ see into the library; only
#                        the fuzz targets link (the `fuzz` target): clang leaves the
#                        sanitizer runtime out of shared libraries
option(VELKOR_TSAN "Build everything with ThreadSanitizer" OFF)
if(VELKOR_SANITIZE AND VELKOR_TSAN)
  message(FATAL_ERROR "VELKOR_SANITIZE (ASan) and VELKOR_TSAN exclude each other")
endif()
# g++ 12 reports false -Wmaybe-uninitialized faults in libstdc++ (<regex>,
# <functional>) once the sanitizers instrument it; the normal build keeps them.
if((VELKOR_SANITIZE OR VELKOR_TSAN) AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-maybe-uninitialized)
endif()
if(VELKOR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VELKOR_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(VELKOR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELKOR_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
endif()
