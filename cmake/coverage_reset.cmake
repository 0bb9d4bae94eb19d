# cmake -DTREE=<build tree> -P coverage_reset.cmake: deletes the coverage counters under TREE and
# the log of the counters that could not be written (the coverage test preset names it), so that
# the next report counts only the runs made after it.
file(GLOB_RECURSE counters "${TREE}/*.gcda")
file(REMOVE ${counters} "${TREE}/gcov-errors.log")
