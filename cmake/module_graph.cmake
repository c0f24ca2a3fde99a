# The module graph of cmake/modules.txt, read once at configure time: each
# module links the modules listed for it there, and no target of a module
# links another module outside its line.
#
# Run as a script it reads a graph file and stops on the first fault:
#   cmake -DQOR_MODULE_GRAPH=<file> -P cmake/module_graph.cmake
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

# qor_read_module_graph(<file>): the modules in file order (QOR_MODULES) and
# each one's allowed modules (QOR_MODULE_DEPS_<module>), as global properties.
function(qor_read_module_graph file)
  file(STRINGS ${file} lines)
  set(modules "")
  set(line_number 0)
  foreach(line IN LISTS lines)
    math(EXPR line_number "${line_number} + 1")
    if(line MATCHES "^[ \t]*(#|$)")
      continue()
    endif()
    if(NOT line MATCHES "^[ \t]*([a-z_]+)[ \t]*:[^:]*[^: \t][ \t]*:([a-z_ \t]*)$")
      message(FATAL_ERROR "${file}:${line_number}: not \"<module> : <what it is> : <modules it may include>\"")
    endif()
    set(module ${CMAKE_MATCH_1})
    string(REGEX MATCHALL "[a-z_]+" deps "${CMAKE_MATCH_2}")
    if(module IN_LIST modules)
      message(FATAL_ERROR "${file}:${line_number}: ${module} is listed twice")
    endif()
    foreach(dep IN LISTS deps)
      if(NOT dep IN_LIST modules)
        message(FATAL_ERROR "${file}:${line_number}: ${module} may include ${dep}, which is not listed above it")
      endif()
    endforeach()
    set_property(GLOBAL PROPERTY QOR_MODULE_DEPS_${module} "${deps}")
    list(APPEND modules ${module})
  endforeach()
  set_property(GLOBAL PROPERTY QOR_MODULES "${modules}")
endfunction()

# The target a module builds: qor_<module>, and the program for main.
function(qor_module_target module out)
  if(module STREQUAL "main")
    set(${out} qor-launcher PARENT_SCOPE)
  else()
    set(${out} qor_${module} PARENT_SCOPE)
  endif()
endfunction()

# qor_module_links(<module> <out>): the targets of the modules <module> may
# include, which it links.
function(qor_module_links module out)
  get_property(modules GLOBAL PROPERTY QOR_MODULES)
  if(NOT module IN_LIST modules)
    message(FATAL_ERROR "${module} is not a module of cmake/modules.txt")
  endif()
  get_property(deps GLOBAL PROPERTY QOR_MODULE_DEPS_${module})
  set(targets "")
  foreach(dep IN LISTS deps)
    qor_module_target(${dep} target)
    list(APPEND targets ${target})
  endforeach()
  set(${out} "${targets}" PARENT_SCOPE)
endfunction()

# qor_refuse_module_links(<who> <items>...): a module's links come from the
# graph alone, so a module's target named by hand is refused.
function(qor_refuse_module_links who)
  get_property(modules GLOBAL PROPERTY QOR_MODULES)
  foreach(item IN LISTS ARGN)
    foreach(module IN LISTS modules)
      qor_module_target(${module} target)
      if(item STREQUAL target)
        message(FATAL_ERROR "${who} names ${item} by hand: the modules a module links are the ones cmake/modules.txt "
                            "lists for it")
      endif()
    endforeach()
  endforeach()
endfunction()

# qor_check_module_graph(): every module has its target, and no module's
# target links a module its line does not list (however the link was added).
function(qor_check_module_graph)
  get_property(modules GLOBAL PROPERTY QOR_MODULES)
  foreach(module IN LISTS modules)
    qor_module_target(${module} target)
    if(NOT TARGET ${target})
      message(FATAL_ERROR "cmake/modules.txt lists ${module}, but there is no target ${target}")
    endif()
    get_property(deps GLOBAL PROPERTY QOR_MODULE_DEPS_${module})
    get_target_property(links ${target} LINK_LIBRARIES)
    foreach(other IN LISTS modules)
      qor_module_target(${other} other_target)
      if(NOT other STREQUAL module AND other_target IN_LIST links AND NOT other IN_LIST deps)
        message(FATAL_ERROR "${target} links ${other_target}, but cmake/modules.txt does not let ${module} "
                            "include ${other}")
      endif()
    endforeach()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT QOR_MODULE_GRAPH)
    message(FATAL_ERROR "usage: cmake -DQOR_MODULE_GRAPH=<file> -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  qor_read_module_graph(${QOR_MODULE_GRAPH})
  get_property(modules GLOBAL PROPERTY QOR_MODULES)
  list(LENGTH modules count)
  message(STATUS "${QOR_MODULE_GRAPH}: ${count} modules")
endif()
