# Shared warning flags: every target links corvane_warnings and builds warnings clean.
add_library(corvane_warnings INTERFACE)
# Four-character message codes are multi-character constants by design.
target_compile_options(corvane_warnings INTERFACE -Wall -Wextra -Wno-multichar)
