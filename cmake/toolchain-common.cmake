# Shared part of the cross toolchain files: Debian's cross compilers for
# VELKOR_TRIPLET, the target's libraries from Debian's multiarch packages
# (/usr/lib/<triplet>, headers under /usr/include), pkg-config reading only the
# target's .pc files, and tests run under qemu-user without any binfmt
# registration on the host.
#
# The emulator runs the target's dynamic loader (libc6:<arch>, /lib/<loader>)
# as its program and the loader runs the test. When qemu loads the loader
# itself instead (-L), a fork() in the emulated program hangs or crashes the
# child inside the C library's fork handling on this kernel; with the loader as
# the main program fork works, and no path of the program is redirected by a
# -L prefix.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${VELKOR_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VELKOR_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${VELKOR_TRIPLET})

# Programs (python3, pkg-config, qemu) are the host's; libraries, headers and
# package configs only the target's: the host's multiarch directory is never
# searched.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
list(APPEND CMAKE_SYSTEM_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu
     /usr/lib/x86_64-linux-gnu/cmake)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${VELKOR_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

set(VELKOR_QEMU_CPU ${VELKOR_QEMU_CPU_DEFAULT} CACHE STRING "CPU model that qemu-user emulates")
set(CMAKE_CROSSCOMPILING_EMULATOR ${VELKOR_QEMU} -cpu ${VELKOR_QEMU_CPU} ${VELKOR_LOADER})
