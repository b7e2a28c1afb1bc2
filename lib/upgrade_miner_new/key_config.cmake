# Build configuration of the upgrade package key: the constants from which
# the working key is derived from the stored bytes of /etc/upgrade.key. The
# library and velkor-pack are built with the same values; a vendor sets its
# own for its builds (-DVELKOR_UPGRADE_KEY_A0=0x... and so on).
#
# Word j of the stored key becomes 2 * word + c_j (mod 2^64), where c_j holds
# counter a in its high 32 bits and counter b in its low 32 bits, and the
# counters start at A0 and B0 and advance by DA and DB from word to word.
set(VELKOR_UPGRADE_KEY_A0 "0x6A09E667" CACHE STRING "upgrade key derivation: counter a start")
set(VELKOR_UPGRADE_KEY_DA "0x9E3779B9" CACHE STRING "upgrade key derivation: counter a step")
set(VELKOR_UPGRADE_KEY_B0 "0xBB67AE85" CACHE STRING "upgrade key derivation: counter b start")
set(VELKOR_UPGRADE_KEY_DB "0x7F4A7C15" CACHE STRING "upgrade key derivation: counter b step")
# A board path naming an Ed25519 public key (PEM): when set, every package
# must carry a valid signature. Empty: signatures are required only when the
# environment variable VELKOR_UPGRADE_PUBKEY names a key file.
set(VELKOR_UPGRADE_PUBKEY "" CACHE STRING "board path of the package signing public key (empty: off)")

configure_file(${CMAKE_CURRENT_LIST_DIR}/key_config.h.in
               ${CMAKE_BINARY_DIR}/generated/upgrade_miner_new/key_config.h @ONLY)
target_include_directories(velkor_objs PRIVATE ${CMAKE_BINARY_DIR}/generated)
