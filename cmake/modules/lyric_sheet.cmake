tunelo_module(lyric_sheet)
