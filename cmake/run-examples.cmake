# Runs linklist on the bundled examples, the way a user drops shortcuts on it:
# in a folder holding the shortcuts, so the entry names are their bare names.
#   cmake -DLINKLIST=<binary> -DEXAMPLES=<folder> -DRUN_DIR=<folder> -P run-examples.cmake
file(REMOVE_RECURSE ${RUN_DIR})
file(GLOB shortcuts RELATIVE ${EXAMPLES} ${EXAMPLES}/*.url)
list(SORT shortcuts)
file(COPY ${EXAMPLES}/ DESTINATION ${RUN_DIR} FILES_MATCHING PATTERN *.url)
execute_process(COMMAND ${LINKLIST} ${shortcuts} WORKING_DIRECTORY ${RUN_DIR})
file(READ ${RUN_DIR}/out.txt list)
string(JOIN " " shown ${shortcuts})
message("linklist ${shown}\n${RUN_DIR}/out.txt:\n${list}")
