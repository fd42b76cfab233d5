-- Ardour's first start in a fresh HOME: makes its per-user folders.
AudioEngine:set_backend ("None (Dummy)", "", "")
print ("ardour: started")
