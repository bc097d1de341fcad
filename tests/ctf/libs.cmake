quarn_unit_tests(ctf ctf vexa support)
