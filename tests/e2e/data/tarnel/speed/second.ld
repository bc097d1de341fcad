INPUT(first.ld)
