# Part of `cmake --install`: writes /etc/velkor.manifest below DESTDIR, one
# line "<sha256>  <board path>" (sha256sum's format) for every file of
# VELKOR_MANIFEST_FILES as installed. Key files are listed by digest only.
set(manifest "/etc/velkor.manifest")
set(text "")
foreach(board_path ${VELKOR_MANIFEST_FILES})
  set(host_path "$ENV{DESTDIR}${board_path}")
  if(NOT EXISTS "${host_path}" OR IS_DIRECTORY "${host_path}")
    message(FATAL_ERROR "manifest: ${board_path} was not installed")
  endif()
  file(SHA256 "${host_path}" digest)
  string(APPEND text "${digest}  ${board_path}\n")
endforeach()
message(STATUS "Installing: $ENV{DESTDIR}${manifest}")
file(WRITE "$ENV{DESTDIR}${manifest}" "${text}")
file(CHMOD "$ENV{DESTDIR}${manifest}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "$ENV{DESTDIR}${manifest}")
