# Read by ctest before it lists the tests of the executables under wine: wine's debug messages
# off in ctest's environment, for the listing as for the tests it starts.
set(ENV{WINEDEBUG} -all)
