# 32-bit ARM with hardware floating point (Debian armhf: ARMv7, VFPv3-D16), as
# on a Raspberry Pi 2 or later with a 32-bit system.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(arm_arch armhf)
set(arm_triplet arm-linux-gnueabihf)
set(arm_qemu qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
