# cmake -DTREE=<build tree> -P coverage_reset.cmake: deletes the coverage counters under TREE, so
# that the next report counts only the runs made after it.
file(GLOB_RECURSE counters "${TREE}/*.gcda")
if(counters)
  file(REMOVE ${counters})
endif()
