INPUT(self.ld)
