# CPack runs this on the staged files before it packs them: a Debian package has its
# manual pages compressed with gzip -9n (no name or time stamp in the file).
if(CPACK_GENERATOR STREQUAL "DEB")
  file(GLOB_RECURSE staged "${CPACK_TEMPORARY_DIRECTORY}/*")
  list(FILTER staged INCLUDE REGEX "/share/man/man[1-9]/[^/]+\\.[1-9]$")
  foreach(page IN LISTS staged)
    execute_process(COMMAND gzip -9nf "${page}" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endif()
