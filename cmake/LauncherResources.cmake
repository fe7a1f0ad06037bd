# What both launchers (Linux and Windows) are built with: the community's web addresses
# built in as defaults, and the resources appended to the program.

# The community's web addresses built in as defaults; `confector set` replaces them per
# launcher (see Units/CommunityLinks.h).
function(orvane_community_links)
  set(ORVANE_WEBSITE_URL "https://orvane.example/" CACHE STRING "Default of the community's home page")
  set(ORVANE_CONTROL_PANEL_URL "https://orvane.example/" CACHE STRING "Default of the account panel page")
  set(ORVANE_CHAT_URL "https://orvane.example/chat" CACHE STRING "Default of the chat server's invitation page")
  set(ORVANE_SOCIAL_URL "https://orvane.example/community" CACHE STRING "Default of the community's social network page")
  set(ORVANE_LB_URL "" CACHE STRING "Default of the hidden extra button's address")
  set(ORVANE_NEWS_URL "" CACHE STRING "Default address of the news panel; empty loads nothing")
  foreach(url ORVANE_WEBSITE_URL ORVANE_CONTROL_PANEL_URL ORVANE_CHAT_URL ORVANE_SOCIAL_URL ORVANE_LB_URL ORVANE_NEWS_URL)
    # They become C string literals: no quote, backslash, blank or control character.
    if(NOT "${${url}}" MATCHES "^(|[hH][tT][tT][pP][sS]?://[^\\\" \t\r\n/?#][^\\\" \t\r\n]*)$")
      message(FATAL_ERROR "${url} must be empty or an http:// or https:// address without blanks, quotes or backslashes, not '${${url}}'")
    endif()
  endforeach()
  set_source_files_properties(${CMAKE_SOURCE_DIR}/Units/CommunityLinks.cpp PROPERTIES COMPILE_DEFINITIONS
    "ORVANE_WEBSITE_URL=\"${ORVANE_WEBSITE_URL}\";ORVANE_CONTROL_PANEL_URL=\"${ORVANE_CONTROL_PANEL_URL}\";ORVANE_CHAT_URL=\"${ORVANE_CHAT_URL}\";ORVANE_SOCIAL_URL=\"${ORVANE_SOCIAL_URL}\";ORVANE_LB_URL=\"${ORVANE_LB_URL}\";ORVANE_NEWS_URL=\"${ORVANE_NEWS_URL}\"")
endfunction()

# The skin: the image pack (background and the per-language button faces, built by
# orvane-pack: under Wine for the Windows build) as the target skin_pack, the form design's
# pictures, the label font from Debian's package, and the icon. Sets out_var to the
# arguments of orvane_attach_resources; the further arguments come before the icon.
function(orvane_launcher_resources out_var)
  set(SKIN ${CMAKE_SOURCE_DIR}/resources/skin)
  set(SKIN_PACK ${CMAKE_BINARY_DIR}/skin.pack)
  set(SKIN_PACK_IMAGES -1=${SKIN}/background.png)
  foreach(base 0 100)
    set(i 50)
    foreach(face fullcheck-disabled fullcheck-up fullcheck-over start-disabled start-up start-over)
      math(EXPR id "${base} + ${i}")
      list(APPEND SKIN_PACK_IMAGES ${id}=${SKIN}/lang/${base}/${face}.png)
      math(EXPR i "${i} + 1")
    endforeach()
  endforeach()
  add_custom_command(OUTPUT ${SKIN_PACK}
    COMMAND orvane-pack build ${SKIN_PACK} ${SKIN_PACK_IMAGES}
    DEPENDS orvane-pack ${SKIN}/background.png ${SKIN}/lang
    COMMENT "Building the skin's image pack" VERBATIM)
  add_custom_target(skin_pack DEPENDS ${SKIN_PACK})

  find_file(ORVANE_LABEL_FONT Quattrocento-Regular.otf PATHS /usr/share/fonts/opentype/quattrocento
            NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  file(GLOB SKIN_DESIGN_IMAGES CONFIGURE_DEPENDS ${SKIN}/design/*.png)
  set(resources --rcdata-id 1 ${SKIN_PACK} --rcdata-name QUATTROCENTO ${ORVANE_LABEL_FONT})
  foreach(image ${SKIN_DESIGN_IMAGES})
    get_filename_component(name ${image} NAME_WE)
    list(APPEND resources --rcdata-name DESIGN/${name} ${image})
  endforeach()
  list(APPEND resources ${ARGN})
  if(EXISTS ${SKIN}/icon.png)
    list(APPEND resources --rcdata-name ICON ${SKIN}/icon.png)
  endif()
  set(${out_var} ${resources} PARENT_SCOPE)
endfunction()
