// Pairing and server management: the texts of the pairing card's outcomes.
#pragma once

#include <string_view>

namespace nolt::core {

// The name of a server paired without one.
inline constexpr std::string_view kDefaultServerName = "Сервер";
// Pairing again with a link whose server key differs from the stored one.
inline constexpr std::string_view kServerKeyChanged =
    "ключ сервера изменился. Удалите старое подключение после проверки сервера";

}  // namespace nolt::core
