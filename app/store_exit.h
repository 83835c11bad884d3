// What every subcommand does with the database before the process ends.
#pragma once

namespace corvena::app {

// Writes pending database images, retrying on this thread one whose background write failed.
// False (with the reason on standard error) when the changes are not in the file: the process
// must then not end as if all were well.
bool storeSaved();

}  // namespace corvena::app
