/*
 * Maps the Spanish text of an error to a stable code, so that handlers can pass only the text. The
 * catalogue is one ordered table of fixed texts and of templates with a "{name}" placeholder.
 * errorCode searches it twice, first for an equal text and then for a template that fits, and
 * gives an empty code when neither is found. The wording is the key, so a message changed where it
 * is raised must be changed in the table too.
 */
#include "core/api/error_codes.h"

#include <string_view>

#include "core/common/money.h"
#include "sync/failure.h"

namespace corvena::api {
namespace {

// Whether the text is the template with a non-empty piece in each "{name}".
bool matchesTemplate(std::string_view tpl, std::string_view text) {
  // Handles the first placeholder and leaves the remainder of the template to a recursive call.
  // The name between the braces plays no part in the match.
  size_t open = tpl.find('{');
  // Without a placeholder the match is plain equality. This also ends the recursion, and makes the
  // last literal piece reach exactly to the end of the text.
  if (open == std::string_view::npos) return tpl == text;
  size_t close = tpl.find('}', open);
  // An opening brace that is never closed is ordinary text.
  if (close == std::string_view::npos) return tpl == text;
  // The literal part before the placeholder must be equal. A text shorter than it yields a shorter
  // piece and fails here, so the loop below starts from a text with at least `open` characters.
  if (text.substr(0, open) != tpl.substr(0, open)) return false;
  std::string_view rest = tpl.substr(close + 1);
  // Tries every length for the placeholder, shortest first, starting at one byte so that it can't
  // be empty. For "Se requiere {campo}" and "Se requiere ticker", `open` is 12 and the rest is
  // empty, so ends 13 to 17 leave letters over and only 18, the full length, matches. A text that
  // stops right after "Se requiere " never enters the loop.
  for (size_t end = open + 1; end <= text.size(); ++end) {
    if (matchesTemplate(rest, text.substr(end))) return true;
  }
  return false;
}

}  // namespace

// The table is built on the first call and shared from then on, so the reference stays valid while
// the program runs. A code may stand in several rows, when different wordings mean the same to a
// client: "Not found" and "No encontrado: {ruta}" both give "not-found". A text, in contrast,
// should lead to one code.
const std::vector<ErrorEntry>& errorCatalogue() {
  // Row order decides between templates that fit the same text, as the first one wins. "Error: x
  // debe ser una lista" fits both "{campo} debe ser una lista" and "Error: {detalle}", and gets
  // "field-not-list" because that row comes earlier. A broad template therefore belongs after the
  // narrower ones. Rows that use a shared constant follow its wording by themselves.
  static const std::vector<ErrorEntry> kEntries = {
      // the frame
      {"no-route", "Sin ruta: {ruta}"},
      // not found
      {"not-found", "Not found"},
      {"transaction-not-found", "Transacción no encontrada"},
      {"transfer-not-found", "Traspaso no encontrado"},
      {"position-not-found", "Posición de origen no encontrada"},
      {"wallet-not-found", "Wallet destino no encontrado"},
      {"wallet-not-found", "Cartera de destino no encontrada"},
      {"no-price", "Sin precio para esa fecha"},
      // wallets
      {"name-empty", "El nombre no puede estar vacío"},
      {"name-taken", "Ya existe una cartera con ese nombre"},
      // account
      {"email-invalid", "Correo electrónico no válido"},
      {"field-not-text", "El nombre visible debe ser un texto"},
      {"password-wrong", "Contraseña actual incorrecta"},
      {"password-too-short", "La nueva contraseña debe tener al menos 8 caracteres"},
      {"password-changed", "La contraseña ha cambiado mientras tanto: vuelve a intentarlo"},
      // transactions
      {"field-required", "Se requiere activo"},
      {"number-invalid", "Cantidad, precio y comisión deben ser números"},
      {"number-invalid", "La retención debe ser un número"},
      {"amount-out-of-range", kAmountOutOfRange},
      {"kind-change", "Ese tipo no se puede cambiar por este"},
      {"transfer-leg", "Una pata de un traspaso no se edita suelta: edita el traspaso entero"},
      // positions and transfers
      {"quantity-invalid", "buyQty debe ser > 0"},
      {"quantity-invalid", "sellQty debe estar entre 0 y la cantidad disponible"},
      {"number-invalid", "commission debe ser un número"},
      {"number-invalid", "marketPrice debe ser un número"},
      {"target-invalid", "targetWalletId inválido"},
      {"target-invalid", "El destino debe ser otro activo u otra cartera"},
      {"other-holder",
       "La cartera destino es de otro titular: mover reescribiría el historial. Si el activo ha cambiado de "
       "manos, regístralo como una transmisión con su fecha."},
      {"other-holder",
       "La cartera de destino es de otro titular. Eso no es un traspaso, es una transmisión: no conserva el "
       "coste ni la antigüedad y tributa (ISD para quien recibe, ganancia patrimonial para quien da). "
       "Regístralo como venta y compra con el valor de mercado del día."},
      // prices
      {"date-invalid", "date debe ser YYYY-MM-DD"},
      {"close-invalid", "close debe ser un número > 0"},
      {"manual-price", "Activo con precio manual: no se refresca desde Yahoo"},
      {"no-history", "Sin datos de histórico en Yahoo"},
      {"no-history", "Sin datos de histórico"},
      // catalogue, symbols and asset types
      {"isin-invalid", "ISIN no válido"},
      {"isin-unresolved", "Sin símbolo para ese ISIN"},
      // logos
      {"no-client-id", "Configura tu client ID de Brandfetch en Ajustes"},
      // watchlist, benchmarks, inflation
      {"ticker-missing", "Falta el ticker"},
      {"no-data", "Sin datos en Yahoo para ese ticker"},
      {"not-followed", "No lo estás siguiendo"},
      {"country-unsupported", "País no soportado"},
      // analysis, benchmarks and the explorer
      {"config-invalid", "La configuración de la tabla dinámica no es válida"},
      {"date-past", "La fecha del escenario no puede ser anterior a hoy"},
      // import
      {"wallet-required", "Se requiere walletId para este QIF"},
      {"wallet-required", "Se requiere walletId para este CSV"},
      {"file-unreadable", "El archivo no es un JSON válido"},
      {"file-unreadable", "No se pudo leer el archivo"},
      {"file-not-corvena", "No es un archivo de Corvena (falta el campo «corvena»)"},
      {"file-newer", "El archivo lo generó una versión más nueva de Corvena"},
      {"file-no-wallets", "El archivo no trae carteras"},
      {"file-no-wallets", "El archivo no trae ninguna cartera con nombre"},
      {"file-no-rows", "Sin transacciones de inversión válidas (se espera !Type:Invst)"},
      {"file-no-rows", "Sin transacciones de inversión válidas en el QIF (se espera !Type:Invst)"},
      {"file-no-rows", "Sin transacciones válidas"},
      {"file-no-rows", "No se encontraron filas de precio válidas"},
      {"file-no-rows", "Sin filas válidas con este mapeo de columnas"},
      // sync and backups
      {"bad-figures", sync::kBadFiguresMessage},
      // export and reports
      {"export-no-wallets", "No hay carteras que exportar"},
      {"export-nothing", "Ninguna de esas carteras tiene transacciones que este formato sepa llevar"},
      {"export-format-unknown", "Formato de exportación desconocido"},
      {"report-kind-unknown", "Tipo de informe desconocido"},
      {"report-empty", "Cuenta qué ha pasado antes de enviarlo"},
      // tax plans
      {"amount-invalid", "El importe a retirar no es válido"},
      {"mode-invalid", "El modo debe ser \"net\" o \"gross\""},
      {"strategy-unknown", "Estrategia desconocida"},
      // the loopback server's own refusals (host/server.cc, host/request_front.cc)
      {"unauthorized", "No autorizado"},
      {"host-repeated", "La petición lleva más de una cabecera Host"},
      {"host-not-allowed", "Host no permitido"},
      {"origin-not-allowed", "Origen no permitido"},
      {"length-required", "El cuerpo de la petición tiene que llegar con su longitud (Content-Length)"},
      {"body-too-large", "El cuerpo de la petición es demasiado grande"},
      {"head-too-large", "La cabecera de la petición es demasiado grande (como mucho {tamaño} KB)"},
      {"request-timeout", "La petición ha tardado demasiado en llegar"},
      {"invalid-json", "El cuerpo de la petición no es JSON válido"},
      {"invalid-json", "El cuerpo de la petición anida más de {niveles} niveles"},
      {"server-stopping", "El servidor se está cerrando"},
      {"method-not-allowed", "Método no permitido"},
      {"not-found", "No encontrado: {ruta}"},
      {"ui-unreadable", "No se puede leer index.html"},
      // templates: a field's name, a kind or a failure's text in the placeholder
      {"field-required", "Se requiere {campo}"},
      {"field-not-text", "{campo} debe ser un texto"},
      {"field-not-boolean", "{campo} debe ser true o false"},
      {"field-not-list", "{campo} debe ser una lista"},
      {"date-invalid", "{campo} debe ser una fecha AAAA-MM-DD"},
      {"kind-unknown", "Tipo de transacción desconocido: {tipo}"},
      {"asset-type-unknown", "Tipo de activo desconocido: {tipo}"},
      {"window-invalid", "Periodo no válido: {periodo}"},
      {"unexpected", "Error: {detalle}"},
  };
  return kEntries;
}

// The comparison is byte for byte, so accents, capitals and punctuation count. Both passes are
// linear, and a text that is found in the first never reaches the slower template matching.
std::string errorCode(const std::string& text) {
  // Fixed texts go first over the whole table, so a template can't take one over wherever it
  // stands. "Se requiere activo" is found here, while "Se requiere ticker" has no row of its own
  // and waits for the second pass.
  for (const auto& e : errorCatalogue()) {
    if (text == e.text) return e.code;
  }
  // Rows without a placeholder are tried again here, harmlessly: for them the match is the same
  // equality that has just failed.
  for (const auto& e : errorCatalogue()) {
    if (matchesTemplate(e.text, text)) return e.code;
  }
  // Empty means that the catalogue has no such text; errorBody relies on this to tell an unknown
  // message from a known one.
  return {};
}

}  // namespace corvena::api
