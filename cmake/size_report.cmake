# Prints the stub's size after every target build: size is a feature, the budget 32 KB.
file(SIZE "${FILE}" size)
math(EXPR left "32768 - ${size}")
message("stub size: ${size} bytes (budget 32768, ${left} left)")
