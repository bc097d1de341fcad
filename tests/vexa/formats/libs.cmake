quarn_unit_tests(vexa/formats vexa_formats vexa support)
