# macOS: the libraries come from Homebrew (scripts/setup.sh installs them). curl, sqlite and
# openssl@3 are keg-only there (macOS has its own, older ones), so neither pkg-config nor
# find_package looks in their prefixes unless told: $(brew --prefix)/opt/<formula> is each one's
# stable location. Prefixes given by the user come first.
find_program(TUNELO_BREW brew)
if(TUNELO_BREW)
    execute_process(COMMAND "${TUNELO_BREW}" --prefix
        OUTPUT_VARIABLE TUNELO_BREW_PREFIX OUTPUT_STRIP_TRAILING_WHITESPACE)
    foreach(formula curl sqlite openssl@3 pcre2 simdjson)
        if(IS_DIRECTORY "${TUNELO_BREW_PREFIX}/opt/${formula}")
            list(APPEND CMAKE_PREFIX_PATH "${TUNELO_BREW_PREFIX}/opt/${formula}")
        endif()
    endforeach()
endif()
