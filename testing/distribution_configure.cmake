# Configures the project as a distribution build with settings it must refuse; each case has
# to stop with its own message. Run by ctest: cmake -DKVR_SOURCE=… -DKVR_WORK=… -DKVR_GENERATOR=… -P this.
include(${KVR_SOURCE}/cmake/update_settings.cmake)
# The public half of a key that is neither the test key nor the maker's.
set(other_key "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMUE0MkFCQkZEOURGREZGClJXVC8vWjM5dXlxa0FUMWE0WDNqUnJSYVRUQzdmZGRLcHBPSVo2REFBbnBnU2YzTXFiM2QxUGpXCg==")
set(https "https://updates.example")

set(failures 0)
function(expect_refusal name expected)
  set(dir ${KVR_WORK}/${name})
  file(REMOVE_RECURSE ${dir})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${KVR_SOURCE} -B ${dir} -G "${KVR_GENERATOR}"
                          -DKELVARO_DISTRIBUTION=ON ${ARGN}
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  file(REMOVE_RECURSE ${dir})
  string(REGEX REPLACE "[ \n]+" " " said "${err}")
  if(code EQUAL 0 OR NOT said MATCHES "${expected}")
    message(SEND_ERROR "${name}: exit ${code}, expected \"${expected}\", got:\n${err}")
  endif()
endfunction()

expect_refusal(test-key "cannot trust the test update key"
               -DKVR_UPDATE_PUBLIC_KEY=${KVR_TEST_UPDATE_KEY} -DKVR_UPDATE_BASE_URL=${https})
expect_refusal(http-server "needs an https update server"
               -DKVR_UPDATE_PUBLIC_KEY=${other_key} -DKVR_UPDATE_BASE_URL=http://updates.example)
expect_refusal(empty-server "needs an https update server" -DKVR_UPDATE_PUBLIC_KEY=${other_key})
expect_refusal(no-key "needs the update-signing key" -DKVR_UPDATE_BASE_URL=${https})
