-- Helpers for the code fragments of the language files. Fragments see their variables as
-- Lua locals and in the table Vars; these functions receive values, never names.

-- The first argument that is neither nil nor empty text, or "" when there is none.
function first(...)
  for i = 1, select("#", ...) do
    local value = select(i, ...)
    if value ~= nil and value ~= "" then return tostring(value) end
  end
  return ""
end

-- one when n is 1, else many.
function plural(n, one, many)
  if tonumber(n) == 1 then return one end
  return many
end

-- The text without leading and trailing blanks; "" for nil.
function trim(text)
  if text == nil then return "" end
  return (tostring(text):gsub("^%s+", ""):gsub("%s+$", ""))
end

-- count units of unit bytes (unit 1 when left out) as text in decimal units:
-- "512 bytes", "1.5 KB", "2.0 GB". A language gives its own word for bytes and its own
-- decimal mark ("512 Bytes", "1,5 KB"); English ones when left out.
function sizeText(count, unit, bytesWord, decimalMark)
  local bytes = (tonumber(count) or 0) * (tonumber(unit) or 1)
  if bytes < 1000 then return string.format("%d %s", bytes, bytesWord or "bytes") end
  local units = {"KB", "MB", "GB", "TB", "PB", "EB"}
  local i = 0
  repeat
    bytes = bytes / 1000
    i = i + 1
  until bytes < 1000 or i == #units
  local number = string.format("%.1f", bytes):gsub("%.", decimalMark or ".")
  return number .. " " .. units[i]
end

-- The last part of a path, after its last "/" or "\".
function baseName(path)
  local text = tostring(path or "")
  return text:match("([^/\\]*)$") or text
end

-- The arguments that are neither nil nor blank, trimmed and joined with single blanks.
function join(...)
  local parts = {}
  for i = 1, select("#", ...) do
    local value = trim(select(i, ...))
    if value ~= "" then parts[#parts + 1] = value end
  end
  return table.concat(parts, " ")
end

-- The year, month, day, hour and minute of a date as files store it ("2024:05:01 12:30:00",
-- "2024-05-01T12:30"), as numbers; nothing when the text is not such a date.
function dateParts(text)
  local y, m, d, hh, mm = tostring(text or ""):match("^(%d%d%d%d)[:%-](%d%d)[:%-](%d%d)[ T](%d%d):(%d%d)")
  if not y then return nil end
  return tonumber(y), tonumber(m), tonumber(d), tonumber(hh), tonumber(mm)
end

-- The size in bytes as sizeText gives it; "" for an absent value.
function sizeOrNothing(count, bytesWord, decimalMark)
  if count == nil or trim(count) == "" then return "" end
  return sizeText(count, 1, bytesWord, decimalMark)
end

-- The number as text with one decimal at most ("2.8", "4", "2.5"), with the language's
-- decimal mark.
local function oneDecimal(number, decimalMark)
  local text = string.format("%.1f", number):gsub("%.0$", "")
  return (text:gsub("%.", decimalMark or "."))
end

-- An exposure time, a fraction of seconds as files store it ("10/770"), as cameras show
-- it: "1/77 s" up to a quarter of a second, else seconds with one decimal at most ("0.3 s",
-- "2 s", "2.5 s"); "" for an absent value or one that is no time.
function exposureText(value, decimalMark)
  local numerator, denominator = trim(value):match("^(%d+)/(%d+)$")
  numerator, denominator = tonumber(numerator), tonumber(denominator)
  if not numerator or not denominator or numerator == 0 or denominator == 0 then return "" end
  local seconds = numerator / denominator
  if seconds <= 0.25001 then
    return string.format("1/%.0f s", math.floor(denominator / numerator + 0.5))
  end
  return oneDecimal(seconds, decimalMark) .. " s"
end

-- An F-number ("2.8") as cameras show it: "f/2.8", "f/4"; "" for an absent value or one
-- that is no aperture.
function apertureText(value, decimalMark)
  local number = tonumber(trim(value))
  if not number or number ~= number or number <= 0 or number == math.huge then return "" end
  return "f/" .. oneDecimal(number, decimalMark)
end

-- What kind of disk a disk without a maker's or model name is, from its identifier and its
-- type ("pdtRemovableDisk"), in the words the language gives for the disk of a virtual
-- machine (virtio), a removable disk, an optical drive, a floppy drive and any other disk.
function diskKind(identifier, diskType, virtualWord, removableWord, opticalWord, floppyWord, diskWord)
  if tostring(identifier or ""):find("^%a*:?VIRTIO\\") then return virtualWord end
  local words = {pdtRemovableDisk = removableWord, pdtCDDVD = opticalWord, pdtFloppy = floppyWord}
  return words[tostring(diskType or "")] or diskWord
end
