// --version --json and --full-help --json: the version and the option table
// as data, in a document of their own each. Neither needs the driver.
#pragma once

// The members of the "version" document: the version text, its numbers and
// the source revision.
void json_put_version();

// The members of the "full-help" document: every option with its names, its
// argument, its group and its description, in the table's order.
void json_put_full_help();
