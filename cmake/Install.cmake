# Install layout: the program keeps its settings and help text beside its executable, so it
# gets a folder of its own, PREFIX/lib/pagepair, and PREFIX/bin/pagepair is a relative link
# to it. The program finds its folder through the link (the real path of /proc/self/exe).
# Nothing is written outside the prefix, so a writable prefix needs no root.

set(PAGEPAIR_PROGRAM_DIR lib/pagepair)

# Modes that do not follow the installer's umask: under umask 000 the folders would be
# writable by everyone (and a settings file planted there would be trusted), under 077
# nobody else could run the program. CMake masks the folders it creates with the umask, so
# every folder this install creates is set to 755 at its end; folders that were there
# before (~/.local/share, say) keep their modes.
set(dir_mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${dir_mode})
set(install_dirs bin lib ${PAGEPAIR_PROGRAM_DIR} share share/applications share/metainfo
    share/man share/man/man1 share/icons share/icons/hicolor)
foreach(size 32 64)
  list(APPEND install_dirs share/icons/hicolor/${size}x${size} share/icons/hicolor/${size}x${size}/apps)
endforeach()
install(CODE "set(pagepair_install_dirs \"${install_dirs}\")")
install(CODE [[
  set(pagepair_new_dirs)
  # The prefix and those of its parents that do not exist yet (with DESTDIR, say).
  set(dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  while(NOT EXISTS "${dir}" AND NOT dir STREQUAL "/")
    list(APPEND pagepair_new_dirs "${dir}")
    get_filename_component(dir "${dir}" DIRECTORY)
  endwhile()
  foreach(sub ${pagepair_install_dirs})
    if(NOT EXISTS "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${sub}")
      list(APPEND pagepair_new_dirs "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${sub}")
    endif()
  endforeach()
]])
set(program_mode ${dir_mode})
set(data_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# No run path: the program needs only system libraries, and a library search of its own
# folder would load whatever someone with write access to the settings' folder put there.
set_target_properties(pagepair PROPERTIES INSTALL_RPATH "")
install(TARGETS pagepair RUNTIME DESTINATION ${PAGEPAIR_PROGRAM_DIR} PERMISSIONS ${program_mode})
install(FILES ${PROJECT_SOURCE_DIR}/resources/Pagepair.txt DESTINATION ${PAGEPAIR_PROGRAM_DIR}
        PERMISSIONS ${data_mode})

# A relative link keeps the tree movable (DESTDIR, a copied prefix). It goes into the
# manifest too, so the uninstall through install_manifest.txt removes it; the manifest
# names it without DESTDIR, as CMake names the other files.
install(CODE [[
  set(link "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/pagepair")
  message(STATUS "Installing: ${link} -> ../lib/pagepair/pagepair")
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin")
  file(REMOVE "${link}")
  file(CREATE_LINK "../lib/pagepair/pagepair" "${link}" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_PREFIX}/bin/pagepair")
]])

install(FILES ${PROJECT_SOURCE_DIR}/resources/pagepair.desktop DESTINATION share/applications
        PERMISSIONS ${data_mode})
install(FILES ${PROJECT_SOURCE_DIR}/resources/pagepair.metainfo.xml DESTINATION share/metainfo
        PERMISSIONS ${data_mode})
install(FILES ${PROJECT_SOURCE_DIR}/docs/pagepair.1 DESTINATION share/man/man1
        PERMISSIONS ${data_mode})

# The icon theme wants PNGs; they are made from the program's own XPM at build time.
add_executable(pagepair_xpm2png ${PROJECT_SOURCE_DIR}/tools/xpm2png.cpp)
target_link_libraries(pagepair_xpm2png PRIVATE Qt6::Gui)
target_compile_options(pagepair_xpm2png PRIVATE ${warnings})
set_target_properties(pagepair_xpm2png PROPERTIES AUTOMOC OFF AUTOUIC OFF)

set(icon_outputs)
foreach(size 32 64)
  set(icon ${PROJECT_BINARY_DIR}/icons/hicolor/${size}x${size}/apps/pagepair.png)
  add_custom_command(OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/icons/hicolor/${size}x${size}/apps
    COMMAND pagepair_xpm2png ${PROJECT_SOURCE_DIR}/resources/pagepair.xpm ${icon} ${size}
    DEPENDS pagepair_xpm2png ${PROJECT_SOURCE_DIR}/resources/pagepair.xpm
    COMMENT "Converting pagepair.xpm to a ${size}x${size} PNG"
    VERBATIM)
  install(FILES ${icon} DESTINATION share/icons/hicolor/${size}x${size}/apps
          PERMISSIONS ${data_mode})
  list(APPEND icon_outputs ${icon})
endforeach()
add_custom_target(pagepair_icons ALL DEPENDS ${icon_outputs})

# The build tree is laid out like the install: the help text beside the executable. The
# link step's copy runs only when the program is relinked, so an edited Pagepair.txt also
# gets a rule of its own.
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/Pagepair.txt
  COMMAND ${CMAKE_COMMAND} -E copy
          ${PROJECT_SOURCE_DIR}/resources/Pagepair.txt ${PROJECT_BINARY_DIR}/Pagepair.txt
  DEPENDS ${PROJECT_SOURCE_DIR}/resources/Pagepair.txt
  COMMENT "Copying Pagepair.txt beside the executable"
  VERBATIM)
add_custom_target(pagepair_helptext ALL DEPENDS ${PROJECT_BINARY_DIR}/Pagepair.txt)

# Last: the folders this install created get their mode.
install(CODE [[
  foreach(dir ${pagepair_new_dirs})
    if(IS_DIRECTORY "${dir}")
      file(CHMOD "${dir}" DIRECTORY_PERMISSIONS
           OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()
]])
