tunelo_module(global_keys)
