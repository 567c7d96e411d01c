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
#
# A staged install (DESTDIR set: a packager's, a test's) installs nothing on
# this machine, and its lists never replace those of the last real install,
# which that install's uninstall reads: they go under names of their own,
# staged_install_manifest.txt and staged_install_directories.txt (with the
# component as above), each path with the DESTDIR before it, as the files lie
# on disk; and the manifest that CMake writes at the end of every install,
# install_manifest.txt, is written with the last real install's paths again.

# An install script sets no policies; the functions below keep these.
cmake_policy(VERSION 3.18)

# The DESTDIR of a staged install as the lists write it before each path:
# without a slash at its end. Empty for a real install.
function(cosapi_install_dirs_destdir out)
  string(REGEX REPLACE "/+$" "" destdir "$ENV{DESTDIR}")
  set(${out} "${destdir}" PARENT_SCOPE)
endfunction()

# The list `stem` of this install: a staged one's under a name of its own.
function(cosapi_install_dirs_list_name out build_dir stem)
  if(NOT "$ENV{DESTDIR}" STREQUAL "")
    set(stem "staged_${stem}")
  endif()
  if(CMAKE_INSTALL_COMPONENT)
    set(${out} "${build_dir}/${stem}_${CMAKE_INSTALL_COMPONENT}.txt" PARENT_SCOPE)
  else()
    set(${out} "${build_dir}/${stem}.txt" PARENT_SCOPE)
  endif()
endfunction()

# `paths` as one line each, the DESTDIR before each: the text of a list.
function(cosapi_install_dirs_text out paths)
  cosapi_install_dirs_destdir(destdir)
  set(text "")
  foreach(path IN LISTS paths)
    string(APPEND text "${destdir}${path}\n")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(cosapi_install_dirs_begin build_dir)
  set_property(GLOBAL PROPERTY COSAPI_INSTALL_DIRS_SEEN "")
  set_property(GLOBAL PROPERTY COSAPI_INSTALL_DIRS_NEW "")
  # The previous install's directories that it still holds files in: an
  # install over it does not find them new. The previous real install's for a
  # real one; for a staged one the previous staged install's below the same
  # DESTDIR (its lists' paths begin with it).
  cosapi_install_dirs_list_name(previous_dirs "${build_dir}" install_directories)
  cosapi_install_dirs_list_name(previous_files "${build_dir}" install_manifest)
  cosapi_install_dirs_destdir(destdir)
  string(LENGTH "${destdir}" destdir_length)
  set(kept "")
  if(EXISTS "${previous_dirs}" AND EXISTS "${previous_files}")
    file(STRINGS "${previous_dirs}" dirs)
    file(STRINGS "${previous_files}" files)
    foreach(dir IN LISTS dirs)
      if(destdir_length GREATER 0)
        string(FIND "${dir}" "${destdir}/" at)
        if(NOT at EQUAL 0)
          continue()  # staged below another DESTDIR
        endif()
      endif()
      foreach(file IN LISTS files)
        string(FIND "${file}" "${dir}/" at)
        if(at EQUAL 0 AND EXISTS "${file}")
          string(SUBSTRING "${dir}" ${destdir_length} -1 installed)
          list(APPEND kept "${installed}")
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
  cosapi_install_dirs_text(text "${made}")
  cosapi_install_dirs_list_name(list "${build_dir}" install_directories)
  file(WRITE "${list}" "${text}")
  if("$ENV{DESTDIR}" STREQUAL "")
    return()
  endif()
  # A staged install: its files in a list of its own, and the manifest that
  # CMake writes next (from CMAKE_INSTALL_MANIFEST_FILES, in the scope of the
  # install script that called this) made the last real install's again.
  cosapi_install_dirs_text(text "${CMAKE_INSTALL_MANIFEST_FILES}")
  cosapi_install_dirs_list_name(list "${build_dir}" install_manifest)
  file(WRITE "${list}" "${text}")
  if(CMAKE_INSTALL_COMPONENT)
    set(real "${build_dir}/install_manifest_${CMAKE_INSTALL_COMPONENT}.txt")
  else()
    set(real "${build_dir}/install_manifest.txt")
  endif()
  set(files "")
  if(EXISTS "${real}")
    file(STRINGS "${real}" files)
  endif()
  set(CMAKE_INSTALL_MANIFEST_FILES "${files}" PARENT_SCOPE)
endfunction()
