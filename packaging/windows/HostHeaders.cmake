# Header-only libraries the programs share with the Linux build (CLI11, nlohmann-json) come from
# the build machine's Debian packages. Their CMake targets name /usr/include, which would put
# glibc's headers on the Windows compile line; in the Windows build each target gets a folder
# of its own that holds only its library's headers. Found here, at the top, the targets are the
# ones every folder below sees, and their own find_package calls keep them as they are.
set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
foreach(library "CLI11;CLI11::CLI11;CLI" "nlohmann_json;nlohmann_json::nlohmann_json;nlohmann")
  list(GET library 0 package)
  list(GET library 1 target)
  list(GET library 2 folder)
  find_package(${package} CONFIG QUIET)
  if(NOT TARGET ${target})
    continue()
  endif()
  get_target_property(host_dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  set(own_dir ${host_headers}/${package})
  file(MAKE_DIRECTORY ${own_dir})
  foreach(dir IN LISTS host_dirs)
    if(EXISTS ${dir}/${folder} AND NOT EXISTS ${own_dir}/${folder})
      file(CREATE_LINK ${dir}/${folder} ${own_dir}/${folder} SYMBOLIC)
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${own_dir})
endforeach()

# toml++ (settings/): Debian's CMake file for it names its Linux shared library, so not that but
# the header alone, in a folder of its own, taken header-only as the Linux build takes it too.
find_path(VESTREL_TOML_HOST_INCLUDE toml++/toml.h PATHS /usr/include NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH)
if(VESTREL_TOML_HOST_INCLUDE)
  set(own_dir ${host_headers}/tomlplusplus)
  file(MAKE_DIRECTORY ${own_dir})
  if(NOT EXISTS ${own_dir}/toml++)
    file(CREATE_LINK ${VESTREL_TOML_HOST_INCLUDE}/toml++ ${own_dir}/toml++ SYMBOLIC)
  endif()
  add_library(vestrel_toml INTERFACE)
  target_include_directories(vestrel_toml SYSTEM INTERFACE ${own_dir})
endif()
