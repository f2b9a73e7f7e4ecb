// Shared test fixtures join here.
