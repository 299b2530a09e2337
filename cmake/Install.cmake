# Install layout: the program keeps its settings and help text beside its executable, so it
# gets a folder of its own, PREFIX/lib/pagepair, and PREFIX/bin/pagepair is a relative link
# to it. The program finds its folder through the link (the real path of /proc/self/exe).
# Nothing is written outside the prefix, so a writable prefix needs no root.

set(PAGEPAIR_PROGRAM_DIR lib/pagepair)

# No run path: the program needs only system libraries, and a library search of its own
# folder would load whatever someone with write access to the settings' folder put there.
set_target_properties(pagepair PROPERTIES INSTALL_RPATH "")
install(TARGETS pagepair RUNTIME DESTINATION ${PAGEPAIR_PROGRAM_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/resources/Pagepair.txt DESTINATION ${PAGEPAIR_PROGRAM_DIR})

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

install(FILES ${PROJECT_SOURCE_DIR}/resources/pagepair.desktop DESTINATION share/applications)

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
  install(FILES ${icon} DESTINATION share/icons/hicolor/${size}x${size}/apps)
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
