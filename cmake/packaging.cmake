# The packages that cpack makes in the build folder from what the build
# installs: a Debian package on Linux, a zip on Windows.
set(CPACK_PACKAGE_NAME nimbex)
set(CPACK_PACKAGE_VERSION ${NIMBEX_VERSION})
set(CPACK_PACKAGE_VENDOR "the nimbex authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list and copy out the cloud files of your Steam games")
# Lines of at most 80 columns, as Debian shows them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "For each of the logged-on user's games, nimbex lists the files that Steam"
  "keeps in its cloud storage and, on request, copies them out into a folder or"
  "onto standard output, to see them and to back them up. It answers from the"
  "Steam client's data folder on the same machine, which it only ever reads, and"
  "needs neither a running client nor the network."
  ""
  "Copies carry the cloud's times and are checked against the client's record of"
  "each file; a backup into a folder keeps earlier versions of the copies that it"
  "replaces. Files that games keep outside the cloud folder (Auto-Cloud) are"
  "found in their own folders, on Linux also in a compatibility prefix.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# Whatever the umask of whoever packs.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # The first packaging of each release.
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The libraries the binary links, as dpkg-shlibdeps finds them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the nimbex authors <nimbex@users.noreply.invalid>"
      CACHE STRING "The Debian package's maintainer: a name and a mail address")
  # What Debian asks of a package beyond what the build installs, made in the
  # staging folder.
  set(CPACK_NIMBEX_RELEASE_DATE ${NIMBEX_RELEASE_DATE})
  set(CPACK_NIMBEX_STRIP ${CMAKE_STRIP})
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian_staging.cmake)
endif()
include(CPack)
