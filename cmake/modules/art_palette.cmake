tunelo_module(art_palette)
