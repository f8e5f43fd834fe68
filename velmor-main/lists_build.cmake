# Configures and builds the program once more, in its own folder, with the build-time inputs
# the program tests bring: their enhancements list and their presence application id and
# release repository. Run by CTest before the tests that use it; the compiler cache serves what
# the test tree already compiled.
foreach(variable SOURCE BINARY LIST APP_ID REPOSITORY BUILD_TYPE SANITIZE WERROR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "lists_build.cmake needs -D${variable}=")
  endif()
endforeach()
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    -DVELMOR_SANITIZE=${SANITIZE} -DVELMOR_WERROR=${WERROR} -DVELMOR_TESTS=OFF
    -DVELMOR_ENHANCEMENTS_LIST=${LIST} -DVELMOR_DISCORD_APP_ID=${APP_ID}
    -DVELMOR_RELEASE_REPOSITORY=${REPOSITORY}
  RESULT_VARIABLE configured)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configuring the lists build in ${BINARY} failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} --target velmor-main --parallel 2
  RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "building the lists build in ${BINARY} failed")
endif()
