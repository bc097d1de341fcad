# A second my_set beside gc_roots.s's, named by nothing here.
  .section my_set,"a",@progbits
  .quad 2, 3
