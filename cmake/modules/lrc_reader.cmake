tunelo_module(lrc_reader)
