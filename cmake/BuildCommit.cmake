# Writes OUTPUT, a header naming the commit SOURCE is at (empty outside a git work
# tree), and rewrites it only when that changed, so that a build recompiles the one
# file that includes it only after a new commit. Run at every build (CMakeLists.txt).
find_package(Git QUIET)
set(commit "")
if(GIT_FOUND)
  # rev-parse only reads: it never takes the index's lock, which another git may hold.
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE}" rev-parse --short=12 HEAD
    OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(failed)
    set(commit "")
  endif()
endif()
file(WRITE "${OUTPUT}.new" "#define ORVANE_COMMIT \"${commit}\"\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
