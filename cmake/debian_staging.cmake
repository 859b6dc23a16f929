# Run by cpack over the staging folder of the Debian package, before it packs
# it: the manual page and the upstream changelog compressed, with no time
# stamp, so that the same sources give the same package; the licence in the
# copyright file alone; the Debian changelog, which a Debian package must
# have; the binary without the sections that only the build needs; and
# lintian's overrides.
set(prefix ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(doc ${prefix}/share/doc/${CPACK_PACKAGE_NAME})

# Runs the command, its output kept in the variable named by OUTPUT if
# given; a command that fails stops the packing.
function(run what)
  cmake_parse_arguments(PARSE_ARGV 1 RUN "" "OUTPUT" "COMMAND")
  execute_process(COMMAND ${RUN_COMMAND} RESULT_VARIABLE status OUTPUT_VARIABLE output
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot ${what}")
  endif()
  if(RUN_OUTPUT)
    set(${RUN_OUTPUT} "${output}" PARENT_SCOPE)
  endif()
endfunction()

run("compress the manual page" COMMAND gzip -9nf ${prefix}/share/man/man1/nimbex.1)
file(RENAME ${doc}/CHANGELOG.md ${doc}/changelog)
run("compress the changelog" COMMAND gzip -9nf ${doc}/changelog)

# The licence as the copyright format holds it: each line indented, an
# empty one a dot.
file(READ ${doc}/LICENSE license)
file(REMOVE ${doc}/LICENSE)
string(REGEX REPLACE "\n\n" "\n.\n" license "${license}")
string(REGEX REPLACE "\n([^\n])" "\n \\1" license "\n${license}")
file(WRITE ${doc}/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: nimbex\n\nFiles: *\nCopyright: the nimbex authors\nLicense: Expat${license}")

run("read the release date ${CPACK_NIMBEX_RELEASE_DATE}" OUTPUT released
    COMMAND date -u -R -d ${CPACK_NIMBEX_RELEASE_DATE})
file(WRITE ${doc}/changelog.Debian
     "${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}) unstable; urgency=medium\n\n"
     "  * Packaged from release ${CPACK_PACKAGE_VERSION}: see changelog.gz.\n\n"
     " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${released}\n")
run("compress the Debian changelog" COMMAND gzip -9nf ${doc}/changelog.Debian)

run("strip ${prefix}/bin/nimbex"
    COMMAND ${CPACK_NIMBEX_STRIP} --remove-section=.comment --remove-section=.note ${prefix}/bin/nimbex)

# A package made here goes to no Debian archive: its first version closes no
# bug that asked for it there.
file(WRITE ${prefix}/share/lintian/overrides/${CPACK_PACKAGE_NAME}
     "# Packaged with the upstream sources, not uploaded to Debian: no bug asked for it.\n"
     "${CPACK_PACKAGE_NAME}: initial-upload-closes-no-bugs\n")
file(CHMOD ${doc}/copyright ${doc}/changelog.Debian.gz ${doc}/changelog.gz
     ${prefix}/share/lintian/overrides/${CPACK_PACKAGE_NAME}
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
