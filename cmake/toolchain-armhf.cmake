# 32-bit ARMv7 boards (arm-linux-gnueabihf, Debian's armhf baseline: ARMv7-A,
# VFPv3-D16, Thumb-2). Tests run under qemu-arm emulating a Cortex-A7, the
# core of those boards: an instruction beyond it fails the tests with SIGILL.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(VELKOR_TRIPLET arm-linux-gnueabihf)
set(VELKOR_QEMU qemu-arm)
set(VELKOR_QEMU_CPU_DEFAULT cortex-a7)
set(VELKOR_LOADER /lib/ld-linux-armhf.so.3)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-common.cmake)
