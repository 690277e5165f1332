tunelo_module(glass_themes)
