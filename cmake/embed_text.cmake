# Writes a header holding the text of INPUT as `inline constexpr const char NAME[]`.
file(READ "${INPUT}" text)
set(delim "PELU_EMBED")
file(WRITE "${OUTPUT}" "#pragma once\ninline constexpr const char ${NAME}[] = R\"${delim}(${text})${delim}\";\n")
