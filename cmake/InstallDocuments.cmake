# Installs the reference documents of docs/ into the documentation directory,
# run at install time (cmake_install.cmake includes it). In the source tree
# the documents link to one another and to the README and testing.md; an
# install ships only some of them (the library alone ships library.md alone),
# so a link to a document this install leaves out is written as where that
# document is: "testing.md (`docs/testing.md#the-simulator-launcher` in the
# source tree)". A link to a document it installs stays a link, as does one
# within a document.
#
#   cosapi_install_documents(<source dir> <doc dir> "<name>;..." <build dir>)
#
# <doc dir> relative lies below the prefix; the names are those of docs/.

cmake_policy(VERSION 3.18)

# `text` with its links to documents that are not in `installed` (paths below
# the source tree) written as text.
function(cosapi_document_text out text source_dir installed)
  set(rest "${text}")
  set(done "")
  while(TRUE)
    string(REGEX MATCH "\\[([^]]*)\\]\\(([^)]*)\\)" link "${rest}")
    if(link STREQUAL "")
      break()
    endif()
    set(label "${CMAKE_MATCH_1}")
    set(target "${CMAKE_MATCH_2}")
    string(FIND "${rest}" "${link}" at)
    string(LENGTH "${link}" length)
    math(EXPR after "${at} + ${length}")
    string(SUBSTRING "${rest}" 0 ${at} before)
    string(SUBSTRING "${rest}" ${after} -1 rest)
    string(APPEND done "${before}")
    # A document of the tree, by its path relative to docs/ and an anchor:
    # nothing else (an anchor alone, a web address, code that looks so).
    if(NOT target MATCHES "^([A-Za-z0-9_.-]+/)*[A-Za-z0-9_.-]+\\.(md|[1-9])(#[A-Za-z0-9_-]*)?$")
      string(APPEND done "${link}")
      continue()
    endif()
    string(FIND "${target}" "#" hash)
    set(anchor "")
    set(path "${target}")
    if(hash GREATER -1)
      string(SUBSTRING "${target}" ${hash} -1 anchor)
      string(SUBSTRING "${target}" 0 ${hash} path)
    endif()
    get_filename_component(path "${path}" ABSOLUTE BASE_DIR "${source_dir}/docs")
    file(RELATIVE_PATH path "${source_dir}" "${path}")
    list(FIND installed "${path}" at)
    if(at GREATER -1)
      string(APPEND done "${link}")
    else()
      string(APPEND done "${label} (`${path}${anchor}` in the source tree)")
    endif()
  endwhile()
  set(${out} "${done}${rest}" PARENT_SCOPE)
endfunction()

function(cosapi_install_documents source_dir doc_dir names build_dir)
  if(NOT IS_ABSOLUTE "${doc_dir}")
    set(doc_dir "${CMAKE_INSTALL_PREFIX}/${doc_dir}")
  endif()
  set(installed "")
  foreach(name IN LISTS names)
    list(APPEND installed "docs/${name}")
  endforeach()
  if(COMMAND cosapi_install_dirs_note)
    cosapi_install_dirs_note("${doc_dir}")
  endif()
  # Written in a directory of this install's own in the build tree (two
  # installs of one build may run at once).
  string(RANDOM LENGTH 12 run)
  set(made "${build_dir}/installing-documents-${run}")
  file(MAKE_DIRECTORY "${made}")
  set(manifest ${CMAKE_INSTALL_MANIFEST_FILES})
  foreach(name IN LISTS names)
    file(READ "${source_dir}/docs/${name}" text)
    cosapi_document_text(text "${text}" "${source_dir}" "${installed}")
    file(WRITE "${made}/${name}" "${text}")
    # file(INSTALL) stages below DESTDIR; the manifest lists the installed path.
    file(INSTALL DESTINATION "${doc_dir}" TYPE FILE FILES "${made}/${name}")
    list(APPEND manifest "${doc_dir}/${name}")
  endforeach()
  file(REMOVE_RECURSE "${made}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${manifest}" PARENT_SCOPE)
endfunction()
