# Run by CPack between the staged install and the package, for what dh_strip, dh_compress and
# Debian's paths ask of a package: the binaries lose the sections of no use (.comment, .note), the
# manual pages and the changelog are compressed (gzip -9n: no name, no time stamp, the same bytes
# every time), and the zsh completion goes where Debian's zsh looks for those of packages
# (vendor-completions; site-functions is in its path only under /usr/local).
file(GLOB_RECURSE staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")

set(zsh_completions ${staged})
list(FILTER zsh_completions INCLUDE REGEX "/share/zsh/site-functions/[^/]+$")
foreach(file IN LISTS zsh_completions)
    get_filename_component(site_functions "${file}" DIRECTORY)
    get_filename_component(zsh "${site_functions}" DIRECTORY)
    get_filename_component(name "${file}" NAME)
    file(MAKE_DIRECTORY "${zsh}/vendor-completions")
    file(RENAME "${file}" "${zsh}/vendor-completions/${name}")
    file(GLOB left "${site_functions}/*")
    if(NOT left)
        file(REMOVE_RECURSE "${site_functions}")
    endif()
endforeach()

set(binaries ${staged})
list(FILTER binaries INCLUDE REGEX "/bin/[^/]+$")
foreach(file IN LISTS binaries)
    execute_process(COMMAND strip --remove-section=.comment --remove-section=.note "${file}"
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "strip ${file} failed")
    endif()
endforeach()

set(compressed ${staged})
list(FILTER compressed INCLUDE REGEX "/share/(man/man1/[^/]+\\.1|doc/tavorlin/changelog)$")
foreach(file IN LISTS compressed)
    execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "gzip ${file} failed")
    endif()
endforeach()
