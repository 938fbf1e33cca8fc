# Run by CPack between the staged install and the package, for what dh_strip and dh_compress do
# in a Debian build: the binaries lose the sections of no use (.comment, .note), and the manual
# pages and the changelog are compressed (gzip -9n: no name, no time stamp, the same bytes every time).
file(GLOB_RECURSE staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
set(binaries ${staged})
list(FILTER binaries INCLUDE REGEX "/bin/[^/]+$")
foreach(file IN LISTS binaries)
    execute_process(COMMAND strip --remove-section=.comment --remove-section=.note "${file}" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "strip ${file} failed")
    endif()
endforeach()
list(FILTER staged INCLUDE REGEX "/share/(man/man1/[^/]+\\.1|doc/tavorlin/changelog)$")
foreach(file IN LISTS staged)
    execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "gzip ${file} failed")
    endif()
endforeach()
