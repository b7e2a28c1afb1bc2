# 64-bit ARMv8 boards (aarch64-linux-gnu). Tests run under qemu-aarch64 with
# -cpu max, which has the ARMv8 cryptography instructions, so the accelerated
# primitives run as well as the portable ones.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VELKOR_TRIPLET aarch64-linux-gnu)
set(VELKOR_QEMU qemu-aarch64)
set(VELKOR_QEMU_CPU_DEFAULT max)
set(VELKOR_LOADER /lib/ld-linux-aarch64.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-common.cmake)

# The boards' kernels run 4 KiB pages: segments aligned to 4 KiB instead of
# the 64 KiB default of aarch64 save up to 60 KiB of padding in every file.
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-Wl,-z,max-page-size=0x1000")
endforeach()
