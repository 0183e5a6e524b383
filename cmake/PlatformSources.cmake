# vestrel_platform_sources(<target> <stem>...)
#
# Adds to <target>, for each stem, the file of the current source directory written for the
# system being built. Each system looks for the stem's files in its own order and takes the
# first there is:
#
#   Windows   <stem>_win.cpp   <stem>_none.cpp
#   Linux     <stem>_udev.cpp  <stem>_unix.cpp  <stem>_none.cpp
#   others    <stem>_unix.cpp  <stem>_none.cpp
#
# _unix is any POSIX system, _udev what needs Linux's device manager (the caller links libudev),
# _none the stand-in for a system with no way to do it. A stem with no file for the system stops
# the configuration here, rather than the link later with a missing symbol.
#
# Each directory that uses it includes it, since the fuzzers' project builds link/ and app/
# without the top level.
include_guard(GLOBAL)

function(vestrel_platform_sources target)
  if(WIN32)
    set(suffixes win none)
  elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(suffixes udev unix none)
  else()
    set(suffixes unix none)
  endif()
  foreach(stem IN LISTS ARGN)
    set(chosen)
    foreach(suffix IN LISTS suffixes)
      if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${stem}_${suffix}.cpp)
        set(chosen ${stem}_${suffix}.cpp)
        break()
      endif()
    endforeach()
    if(NOT chosen)
      list(JOIN suffixes "|" tried)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR} has no ${stem}_{${tried}}.cpp for "
                          "${CMAKE_SYSTEM_NAME}")
    endif()
    target_sources(${target} PRIVATE ${chosen})
  endforeach()
endfunction()
