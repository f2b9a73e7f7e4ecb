# The settings of a project that builds talvenp in its tree, and where the
# checkout lies (by default, the one these projects belong to).
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
get_filename_component(default_checkout ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
set(TALVENP_CHECKOUT ${default_checkout} CACHE PATH "The talvenp source tree")
