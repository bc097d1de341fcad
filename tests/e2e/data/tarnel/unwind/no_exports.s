# Only a local symbol.
	.text
only_local:
	ret
