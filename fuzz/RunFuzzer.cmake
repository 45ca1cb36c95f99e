# Runs one fuzzer: cmake -DFUZZER=<program> -DSEEDS=<folder> -DDICTIONARY=<file>
#   -DCORPUS=<folder> -DARTIFACTS=<folder/> [-DRUNS=<executions>] -P RunFuzzer.cmake
# With RUNS it makes a fresh corpus, runs that many executions with a fixed random seed and
# fails on any crash. Without it, it grows CORPUS for $ENV{FUZZ_SECONDS} seconds (default 60).
# Crashing inputs land in ARTIFACTS.
foreach(variable FUZZER SEEDS DICTIONARY CORPUS ARTIFACTS)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "RunFuzzer.cmake: ${variable} is not set")
    endif()
endforeach()

if(DEFINED RUNS)
    file(REMOVE_RECURSE ${CORPUS})
    set(limit -runs=${RUNS} -seed=1)
else()
    set(seconds 60)
    if(DEFINED ENV{FUZZ_SECONDS})
        set(seconds $ENV{FUZZ_SECONDS})
    endif()
    if(NOT seconds MATCHES "^[0-9]+$")
        message(FATAL_ERROR "FUZZ_SECONDS must be a whole number of seconds, not '${seconds}'")
    endif()
    set(limit -max_total_time=${seconds})
endif()
file(MAKE_DIRECTORY ${CORPUS} ${ARTIFACTS})

get_filename_component(name ${FUZZER} NAME)
message(STATUS "${name}: corpus ${CORPUS}")
# The first folder is the corpus that grows; the seeds are only read.
execute_process(
    COMMAND ${FUZZER} ${limit} -dict=${DICTIONARY} -timeout=10 -print_final_stats=1
        -artifact_prefix=${ARTIFACTS} ${CORPUS} ${SEEDS}
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${name} failed (${result}); crashing inputs are in ${ARTIFACTS}")
endif()
