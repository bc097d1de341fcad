INPUT(first.o second.o)
