# The module graph of cmake/modules.txt, read once at configure time. Each
# line lists the modules its module includes directly, and the module's
# library links those; what they stand on comes through their own links. No
# target of a module may link, by any path, a module its module does not
# reach: what it lists, and what those reach.
#
# Run as a script it reads a graph file, stops on the first fault and prints
# what each module reaches:
#   cmake -DQOR_MODULE_GRAPH=<file> -P cmake/module_graph.cmake
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

# qor_read_module_graph(<file>): the modules in file order (QOR_MODULES), the
# modules each one lists (QOR_MODULE_DEPS_<module>) and the modules it
# reaches, in file order (QOR_MODULE_REACH_<module>), as global properties.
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
      message(FATAL_ERROR "${file}:${line_number}: not \"<module> : <what it is> : <the modules it includes>\"")
    endif()
    set(module ${CMAKE_MATCH_1})
    string(REGEX MATCHALL "[a-z_]+" deps "${CMAKE_MATCH_2}")
    if(module IN_LIST modules)
      message(FATAL_ERROR "${file}:${line_number}: ${module} is listed twice")
    endif()
    # Every listed module is on a line above, so the graph has no cycle and
    # what each one reaches is known by the time a line names it.
    set(reached "")
    foreach(dep IN LISTS deps)
      if(NOT dep IN_LIST modules)
        message(FATAL_ERROR "${file}:${line_number}: ${module} lists ${dep}, which is not on a line above it")
      endif()
      get_property(dep_reach GLOBAL PROPERTY QOR_MODULE_REACH_${dep})
      list(APPEND reached ${dep} ${dep_reach})
    endforeach()
    set(reach "")
    foreach(other IN LISTS modules)
      if(other IN_LIST reached)
        list(APPEND reach ${other})
      endif()
    endforeach()
    set_property(GLOBAL PROPERTY QOR_MODULE_DEPS_${module} "${deps}")
    set_property(GLOBAL PROPERTY QOR_MODULE_REACH_${module} "${reach}")
    list(APPEND modules ${module})
  endforeach()
  set_property(GLOBAL PROPERTY QOR_MODULES "${modules}")
endfunction()

function(qor_require_module module)
  get_property(modules GLOBAL PROPERTY QOR_MODULES)
  if(NOT module IN_LIST modules)
    message(FATAL_ERROR "${module} is not a module of cmake/modules.txt")
  endif()
endfunction()

# The target a module is named by: qor_<module>, and the program for main.
function(qor_module_target module out)
  if(module STREQUAL "main")
    set(${out} qor-launcher PARENT_SCOPE)
  else()
    set(${out} qor_${module} PARENT_SCOPE)
  endif()
endfunction()

# qor_module_also_builds(<module> <target>...): further targets built from a
# module's folder (app's picture decoders, main's frame loop). Their links are
# held to the module's line like its own target's.
function(qor_module_also_builds module)
  qor_require_module(${module})
  set_property(GLOBAL APPEND PROPERTY QOR_MODULE_EXTRA_TARGETS_${module} ${ARGN})
endfunction()

# Every target of a module: the one it is named by, then the others.
function(qor_module_targets module out)
  qor_module_target(${module} target)
  get_property(extra GLOBAL PROPERTY QOR_MODULE_EXTRA_TARGETS_${module})
  set(${out} ${target} ${extra} PARENT_SCOPE)
endfunction()

# qor_module_links(<module> <out>): the targets of the modules <module>
# lists, which it links.
function(qor_module_links module out)
  qor_require_module(${module})
  get_property(deps GLOBAL PROPERTY QOR_MODULE_DEPS_${module})
  set(targets "")
  foreach(dep IN LISTS deps)
    qor_module_target(${dep} target)
    list(APPEND targets ${target})
  endforeach()
  set(${out} "${targets}" PARENT_SCOPE)
endfunction()

# qor_module_reach(<module> <out>): the modules <module> reaches, bottom first.
function(qor_module_reach module out)
  qor_require_module(${module})
  get_property(reach GLOBAL PROPERTY QOR_MODULE_REACH_${module})
  set(${out} "${reach}" PARENT_SCOPE)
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

# The items of a link list that name targets, as they are finally linked:
# $<LINK_ONLY:x> (a static library's private link) is x; other generator
# expressions and the directory markers CMake adds are no target of ours.
function(qor_linked_targets items out)
  set(targets "")
  foreach(item IN LISTS items)
    if(item MATCHES "^\\$<LINK_ONLY:([^<>$]+)>$")
      set(item ${CMAKE_MATCH_1})
    elseif(item MATCHES "^(\\$<|::@)")
      continue()
    endif()
    if(TARGET ${item})
      get_target_property(aliased ${item} ALIASED_TARGET)
      if(aliased)
        set(item ${aliased})
      endif()
      list(APPEND targets ${item})
    endif()
  endforeach()
  set(${out} "${targets}" PARENT_SCOPE)
endfunction()

# qor_check_module_graph(): every module has its target, and no target of a
# module links a module it does not reach, directly or through any library in
# between (however the link was added).
function(qor_check_module_graph)
  get_property(modules GLOBAL PROPERTY QOR_MODULES)
  # Which module each module target belongs to.
  set(owned_targets "")
  set(owners "")
  foreach(module IN LISTS modules)
    qor_module_targets(${module} targets)
    foreach(target IN LISTS targets)
      if(NOT TARGET ${target})
        message(FATAL_ERROR "cmake/modules.txt lists ${module}, but there is no target ${target}")
      endif()
      list(APPEND owned_targets ${target})
      list(APPEND owners ${module})
    endforeach()
  endforeach()

  foreach(module IN LISTS modules)
    get_property(reach GLOBAL PROPERTY QOR_MODULE_REACH_${module})
    qor_module_targets(${module} targets)
    foreach(target IN LISTS targets)
      # Breadth first over what the target links, each target once; beside
      # each one the libraries in between, for the message ("-": none).
      get_target_property(type ${target} TYPE)
      set(first "")
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(first ${target} LINK_LIBRARIES)
      endif()
      get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
      qor_linked_targets("${first};${interface}" queue)
      set(paths "")
      foreach(item IN LISTS queue)
        list(APPEND paths "-")
      endforeach()
      set(seen ${target})
      list(LENGTH queue left)
      while(left GREATER 0)
        list(POP_FRONT queue linked)
        list(POP_FRONT paths path)
        list(LENGTH queue left)
        if(linked IN_LIST seen)
          continue()
        endif()
        list(APPEND seen ${linked})
        list(FIND owned_targets ${linked} index)
        if(NOT index EQUAL -1)
          list(GET owners ${index} other)
          if(NOT other STREQUAL module AND NOT other IN_LIST reach)
            set(through "")
            if(NOT path STREQUAL "-")
              set(through " through ${path}")
            endif()
            message(FATAL_ERROR "${target} links ${linked}${through}, but cmake/modules.txt does not let ${module} "
                                "reach ${other}")
          endif()
        endif()
        get_target_property(next ${linked} INTERFACE_LINK_LIBRARIES)
        qor_linked_targets("${next}" next)
        if(path STREQUAL "-")
          set(path ${linked})
        else()
          string(APPEND path ", ${linked}")
        endif()
        foreach(item IN LISTS next)
          list(APPEND queue ${item})
          list(APPEND paths "${path}")
        endforeach()
        list(LENGTH queue left)
      endwhile()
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
  foreach(module IN LISTS modules)
    qor_module_reach(${module} reach)
    list(JOIN reach " " reach)
    message(STATUS "${module} reaches: ${reach}")
  endforeach()
endif()
