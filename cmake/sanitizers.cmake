# -DVELKOR_SANITIZE=ON builds every target with ASan and UBSan; UBSan faults abort.
if(VELKOR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
