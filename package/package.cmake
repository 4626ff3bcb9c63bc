# What an installation holds besides the programs (the manual page, the copyright
# and the changelog, compressed as Debian wants them) and the Debian package made
# from it with CPack (scripts/package).
find_program(GZIP gzip REQUIRED)
set(package_out ${CMAKE_BINARY_DIR}/package)

# The Debian copyright file, from LICENSE (its notice line and its text).
file(READ ${CMAKE_SOURCE_DIR}/LICENSE license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" ignored "${license}")
set(license_holder "${CMAKE_MATCH_1}")
string(FIND "${license}" "Permission is hereby granted" license_start)
string(SUBSTRING "${license}" ${license_start} -1 license_text)
string(STRIP "${license_text}" license_text)
string(REPLACE "\n\n" "\n.\n" license_text "${license_text}")
string(REPLACE "\n" "\n " license_text "${license_text}")
file(WRITE ${package_out}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: ${PROJECT_NAME}\n"
  "\n"
  "Files: *\n"
  "Copyright: ${license_holder}\n"
  "License: Expat\n"
  " ${license_text}\n")

# gzip -n: no name or time in the header, so the same sources give the same files.
set(compressed)
foreach(source doc/quoplem.1 package/changelog)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${package_out}/${name}.gz
    COMMAND ${GZIP} -9 -n -c ${CMAKE_SOURCE_DIR}/${source} > ${package_out}/${name}.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/${source}
    VERBATIM)
  list(APPEND compressed ${package_out}/${name}.gz)
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${compressed})

install(FILES ${package_out}/quoplem.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${package_out}/copyright ${package_out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "quoplem developers <developers@quoplem.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list the files of a drive saved on one date")
# No double quotes or semicolons here: CPack passes the text on unquoted.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [[
quoplem answers the question of what was worked on last Tuesday: it lists the
files of a folder tree (the drive: a folder named by QUOPLEM_DRIVE, or the home
folder) that were saved on one date, today or one given as mm-dd-yy. Its own
command interpreter writes a complete listing of the drive, and quoplem shows
the entries of that date on the terminal, in colour and under the header of
each folder, until the end or a key press.]])
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_QUOPLEM_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/strip.cmake)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
