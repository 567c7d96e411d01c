# The directories an install makes, listed for its uninstall: run at install
# time (cmake_install.cmake includes it). A directory is the install's when it
# did not exist the first time the install noted it, before anything was
# written there; a directory that existed, empty or not, is never listed.
#
#   cosapi_install_dirs_begin(<build dir>)  first, before any file is written
#   cosapi_install_dirs_note(<dir>...)      before files are written to <dir>
#                                           (relative: below the prefix)
#   cosapi_install_dirs_write(<build dir>)  last
#
# The list, <build dir>/install_directories.txt (install_directories_<component>.txt
# for the install of one component, as the manifest is named), holds one
# installed path a line, deepest first, so that `rmdir` in its order empties
# each parent after its children. A second install from the same build
# directory over one that is not uninstalled finds the first one's
# directories: it keeps those of the previous list that still hold a file of
# the previous manifest.

# An install script sets no policies; the functions below keep these.
cmake_policy(VERSION 3.18)

function(cosapi_install_dirs_list_name out build_dir stem)
  if(CMAKE_INSTALL_COMPONENT)
    set(${out} "${build_dir}/${stem}_${CMAKE_INSTALL_COMPONENT}.txt" PARENT_SCOPE)
  else()
    set(${out} "${build_dir}/${stem}.txt" PARENT_SCOPE)
  endif()
endfunction()

function(cosapi_install_dirs_begin build_dir)
  set_property(GLOBAL PROPERTY COSAPI_INSTALL_DIRS_SEEN "")
  set_property(GLOBAL PROPERTY COSAPI_INSTALL_DIRS_NEW "")
  # The previous install's directories that it still holds files in (under
  # this DESTDIR): an install over it does not find them new.
  cosapi_install_dirs_list_name(previous_dirs "${build_dir}" install_directories)
  cosapi_install_dirs_list_name(previous_files "${build_dir}" install_manifest)
  set(kept "")
  if(EXISTS "${previous_dirs}" AND EXISTS "${previous_files}")
    file(STRINGS "${previous_dirs}" dirs)
    file(STRINGS "${previous_files}" files)
    foreach(dir IN LISTS dirs)
      foreach(file IN LISTS files)
        string(FIND "${file}" "${dir}/" at)
        if(at EQUAL 0 AND EXISTS "$ENV{DESTDIR}${file}")
          list(APPEND kept "${dir}")
          break()
        endif()
      endforeach()
    endforeach()
  endif()
  set_property(GLOBAL PROPERTY COSAPI_INSTALL_DIRS_KEPT "${kept}")
endfunction()

function(cosapi_install_dirs_note)
  get_property(seen GLOBAL PROPERTY COSAPI_INSTALL_DIRS_SEEN)
  get_property(new GLOBAL PROPERTY COSAPI_INSTALL_DIRS_NEW)
  foreach(dir IN LISTS ARGN)
    if(NOT IS_ABSOLUTE "${dir}")
      set(dir "${CMAKE_INSTALL_PREFIX}/${dir}")
    endif()
    # The directory and each parent up to, not including, the root.
    string(REGEX REPLACE "/+" "/" dir "${dir}")
    string(REGEX REPLACE "(.)/$" "\\1" dir "${dir}")
    while(NOT dir STREQUAL "/" AND NOT dir STREQUAL "")
      list(FIND seen "${dir}" at)
      if(at GREATER -1)
        break()  # its parents are seen too
      endif()
      list(APPEND seen "${dir}")
      if(NOT EXISTS "$ENV{DESTDIR}${dir}")
        list(APPEND new "${dir}")
      endif()
      get_filename_component(dir "${dir}" DIRECTORY)
    endwhile()
  endforeach()
  set_property(GLOBAL PROPERTY COSAPI_INSTALL_DIRS_SEEN "${seen}")
  set_property(GLOBAL PROPERTY COSAPI_INSTALL_DIRS_NEW "${new}")
endfunction()

function(cosapi_install_dirs_write build_dir)
  get_property(seen GLOBAL PROPERTY COSAPI_INSTALL_DIRS_SEEN)
  get_property(new GLOBAL PROPERTY COSAPI_INSTALL_DIRS_NEW)
  get_property(kept GLOBAL PROPERTY COSAPI_INSTALL_DIRS_KEPT)
  # A file written to a directory that was not noted first: whether the
  # install made that directory is not known, and the uninstall leaves it.
  foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    get_filename_component(dir "${file}" DIRECTORY)
    list(FIND seen "${dir}" at)
    if(at EQUAL -1)
      message(WARNING "The install wrote ${file} into ${dir}, which it did not note before: "
                      "the uninstall leaves that directory (cmake/InstallDirectories.cmake)")
    endif()
  endforeach()
  set(made "")
  foreach(dir IN LISTS new kept)
    if(IS_DIRECTORY "$ENV{DESTDIR}${dir}")
      list(APPEND made "${dir}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES made)
  # Reverse order: a directory after every directory below it.
  list(SORT made)
  list(REVERSE made)
  list(JOIN made "\n" text)
  if(made)
    string(APPEND text "\n")
  endif()
  cosapi_install_dirs_list_name(list "${build_dir}" install_directories)
  file(WRITE "${list}" "${text}")
endfunction()
