# The Windows zip, farlink-mapsift-<version>-windows-x86_64.zip at the top of
# the build tree (`cmake --build <tree> --target package`, or the windows
# workflow's package step). Its one folder, of the zip's name, holds both
# .exe files, the licence, the README, the changelog, the man pages as HTML
# (a Windows machine has no man) and formats/. Everything lies at the
# folder's top, as a program unpacked to be run from where it is: no
# installer, no registry, nothing beside the folder.
find_program(MANDOC mandoc)
if(NOT MANDOC)
  message(FATAL_ERROR "The Windows zip holds the man pages as HTML, made by mandoc: install "
    "Debian's mandoc.")
endif()

set(PAGES)
foreach(tool farlink mapsift)
  set(page ${CMAKE_CURRENT_BINARY_DIR}/${tool}.html)
  add_custom_command(OUTPUT ${page}
    COMMAND sh -c "\"$0\" -T html \"$1\" >\"$2\"" ${MANDOC} ${PROJECT_SOURCE_DIR}/docs/${tool}.1
      ${page}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/${tool}.1
    COMMENT "Writing docs/${tool}.1 as HTML" VERBATIM)
  list(APPEND PAGES ${page})
endforeach()
add_custom_target(html_pages ALL DEPENDS ${PAGES})

install(TARGETS farlink mapsift RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
  ${PROJECT_SOURCE_DIR}/packaging/changelog ${PAGES} DESTINATION .)
install(FILES ${FORMAT_FILES} DESTINATION formats)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME ${PACKAGE_NAME}-${PROJECT_VERSION}-windows-x86_64)
include(CPack)

# The zip built from this tree, checked file by file and run under wine.
if(FARLINK_MAPSIFT_TESTS AND WINE_PROGRAM)
  add_test(NAME windows_package
    COMMAND ${CMAKE_COMMAND} -E env ${WINE_ENVIRONMENT}
      ${PROJECT_SOURCE_DIR}/tests/package/check_zip.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION}
      ${PROJECT_SOURCE_DIR})
  set_tests_properties(windows_package PROPERTIES SKIP_RETURN_CODE 77)
endif()
