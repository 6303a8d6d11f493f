# image payload tests
