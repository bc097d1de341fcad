INPUT(second.ld)
