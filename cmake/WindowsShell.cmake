# The Windows shell side of the launcher's window: boxes, the shell's open operation, the
# user's folders, the game's start, the desktop shortcut and Start-menu entry, the
# taskbar button's progress and the news panel's browser control; and the resources
# Windows expects in a program (icon, version, application manifest). Included once, from
# wherever it is first needed (paths are the source tree's).

set(shell ${CMAKE_SOURCE_DIR}/platform/win32/shell)
add_library(orvane_win32_shell STATIC
  ${shell}/Shell.h
  ${shell}/ComPointer.h
  ${shell}/ResourceIds.h
  ${shell}/Desktop.cpp
  ${shell}/GameStart.cpp
  ${shell}/TaskbarProgress.cpp
  ${shell}/Shortcut.cpp
  ${shell}/NewsBrowser.h
  ${shell}/NewsBrowser.cpp
  ${shell}/NewsBrowserHost.cpp
  ${CMAKE_SOURCE_DIR}/platform/Shortcut.h
  ${CMAKE_SOURCE_DIR}/Units/Misc.cpp
)
target_include_directories(orvane_win32_shell PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(orvane_win32_shell PUBLIC orvane_engine ole32 oleaut32 uuid shell32 user32)

# What the version resource names.
set(ORVANE_PRODUCT_NAME "Orvane Launcher" CACHE STRING "Product name in the launcher's version resource")
set(ORVANE_COMPANY_NAME "Orvane" CACHE STRING "Company name in the launcher's version resource")
foreach(text ORVANE_PRODUCT_NAME ORVANE_COMPANY_NAME)
  if(NOT "${${text}}" MATCHES "^[^\"\\\\\r\n\t]+$")
    message(FATAL_ERROR "${text} must be a non-empty text without quotes, backslashes or control characters, not '${${text}}'")
  endif()
endforeach()
set(ORVANE_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},0,0")
if(PROJECT_VERSION_PATCH)
  set(ORVANE_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
endif()

# The skin's icon in the sizes the shell shows (Explorer, the taskbar, the shortcut).
find_program(ORVANE_CONVERT convert REQUIRED)
set(ORVANE_WINDOWS_ICON ${CMAKE_BINARY_DIR}/windows/launcher.ico)
set(ORVANE_WINDOWS_MANIFEST ${CMAKE_SOURCE_DIR}/resources/windows/launcher.manifest)
add_custom_command(OUTPUT ${ORVANE_WINDOWS_ICON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/windows
  COMMAND ${ORVANE_CONVERT} ${CMAKE_SOURCE_DIR}/resources/skin/icon.png
          -define icon:auto-resize=128,64,48,32,24,16 ${ORVANE_WINDOWS_ICON}
  DEPENDS ${CMAKE_SOURCE_DIR}/resources/skin/icon.png
  COMMENT "Converting the skin's icon for Windows" VERBATIM)
set(ORVANE_WINDOWS_RC ${CMAKE_BINARY_DIR}/windows/launcher.rc)
configure_file(${CMAKE_SOURCE_DIR}/resources/windows/launcher.rc.in ${ORVANE_WINDOWS_RC} @ONLY)
# Compiled by windres itself: the project's compile options are the C++ compiler's.
set(ORVANE_WINDOWS_RESOURCES ${CMAKE_BINARY_DIR}/windows/launcher-resources.o)
add_custom_command(OUTPUT ${ORVANE_WINDOWS_RESOURCES}
  COMMAND ${CMAKE_RC_COMPILER} --input-format=rc --output-format=coff
          -i ${ORVANE_WINDOWS_RC} -o ${ORVANE_WINDOWS_RESOURCES}
  DEPENDS ${ORVANE_WINDOWS_RC} ${ORVANE_WINDOWS_ICON} ${ORVANE_WINDOWS_MANIFEST}
          ${CMAKE_SOURCE_DIR}/platform/win32/shell/ResourceIds.h
  COMMENT "Compiling the launcher's Windows resources" VERBATIM)
add_custom_target(orvane_windows_resources DEPENDS ${ORVANE_WINDOWS_RESOURCES})

# Gives target the launcher's icon, version and manifest.
function(orvane_add_windows_resources target)
  target_sources(${target} PRIVATE ${ORVANE_WINDOWS_RESOURCES})
  add_dependencies(${target} orvane_windows_resources)
endfunction()
